// Gives a libFuzzer target its own longest input (VYN_FUZZ_MAX_LEN) unless the command line
// names one: libFuzzer's default of 4096 bytes hides faults that need longer inputs.
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
    static std::string option = "-max_len=" + std::to_string(VYN_FUZZ_MAX_LEN);
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, &option[0]);
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
    return 0;
}
