// Splits command lines with the system's own CommandLineToArgvW. Built with
// the MinGW cross compiler and run under wine: reads UTF-8 lines from
// standard input, writes each line's arguments, each ended by a NUL, and a
// line feed after each line.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <iostream>
#include <string>

int main()
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    std::string line;
    while (std::getline(std::cin, line)) {
        const int length = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
        std::wstring wide(static_cast<size_t>(length), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), wide.data(), length);
        int count = 0;
        LPWSTR *args = CommandLineToArgvW(wide.c_str(), &count);
        for (int i = 0; args && i < count; ++i) {
            const int size = WideCharToMultiByte(CP_UTF8, 0, args[i], -1, nullptr, 0, nullptr, nullptr);
            std::string utf8(static_cast<size_t>(size), '\0');  // ends with the NUL
            WideCharToMultiByte(CP_UTF8, 0, args[i], -1, utf8.data(), size, nullptr, nullptr);
            std::cout << utf8;
        }
        std::cout << '\n';
        LocalFree(args);
    }
    return 0;
}
