/*
 * Hands control to the threshold comparison and returns its status.
 */
#include "demo/flushgate/threshold_compare.h"

int main() { return orvl::flushgate::Run(); }
