/*
 * Process entry point that returns the encode tool's result as the exit status.
 */
#include "encoder/encode_tool.h"

int main(int argc, char** argv) { return orbisk::encode::Main(argc, argv); }
