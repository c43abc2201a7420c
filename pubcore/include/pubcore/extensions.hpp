// The program's one extension table: which media type a file's name gives it, for a book's
// resources and for the page's own files compiled into the program.
#pragma once
#include <string_view>

namespace pubcore::epub {

// Which files an extension is looked up for.
enum class ExtensionsOf { book, page };
// The media type the table gives `ext` (without its dot) for those files
// ("application/octet-stream" when it gives none): for a book compared exactly, case and all, for
// the page in any case.
std::string_view type_of_extension(std::string_view ext, ExtensionsOf files);

}  // namespace pubcore::epub
