/*
 * Hands argc, by reference, and argv straight on to QApplication.
 */
#include "SdkApplication.h"

SdkApplication::SdkApplication(int& argc, char** argv) : QApplication(argc, argv) {}
