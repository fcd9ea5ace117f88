/*
 * Hands control to the schema sync demo and returns its status.
 */
#include "demo/modelsync/schema_sync.h"

int main() { return orvl::modelsync::Run(); }
