// UTF-8, the program's own encoding of text, and the UTF-16 that Windows' wide calls take.
// Windows only.
#pragma once

#include <string>
#include <string_view>

namespace vornel {

// Invalid sequences become U+FFFD.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace vornel
