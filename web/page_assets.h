// The live page's files, built into the program: nothing is read from the disk and
// nothing is fetched from elsewhere.
#pragma once

#include <string_view>

namespace vornel::web {

struct PageAsset {
  std::string_view path;
  const char* type;
  std::string_view body;
};

// The file served at path ("/", "/app.js", "/app.css"), or null.
const PageAsset* FindPageAsset(std::string_view path);

}  // namespace vornel::web
