// The desktop program: the system hands over the arguments already split.
#include "ClientStart.h"

int main(int argc, char** argv)
{
    return WinMain(std::vector<std::string>(argv, argv + argc));
}
