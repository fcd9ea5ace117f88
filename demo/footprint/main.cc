/*
 * Hands control to the memory test and returns its status.
 */
#include "demo/footprint/memory_test.h"

int main() { return orvl::footprint::Run(); }
