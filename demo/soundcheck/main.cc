/*
 * Runs the integrity test and passes its result on as exit status.
 */
#include "demo/soundcheck/integrity.h"

int main() { return orvl::soundcheck::Run(); }
