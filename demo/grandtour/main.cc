/*
 * Hands control to the feature walk and returns its status.
 */
#include "demo/grandtour/tour.h"

int main() { return orvl::grandtour::Run(); }
