// Answers compressed for the clients that ask: /metrics at 32 packs is some 47 KB of text,
// a tenth of it in gzip.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vornel::web {

// True when an Accept-Encoding header's value takes gzip (not with q=0).
bool AcceptsGzip(std::string_view acceptEncoding);

// The text in the gzip format; nothing when zlib fails.
std::optional<std::string> Gzip(std::string_view text);

}  // namespace vornel::web
