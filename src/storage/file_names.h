// The files of a fileblock and how their names are formed.
//
// A fileblock name is a Windows-1252 text of at most 255 characters. Before
// the first semicolon it names the data file, after it the index file (a
// second semicolon and what follows are ignored); without a semicolon both
// files use the whole name. The data and the dialog file take the data part.
//
// Each file's extension is forced: when the name's last dot is followed by
// text without a path separator ('\' or '/'), everything after that dot is
// replaced by the extension; otherwise a dot and the extension are appended.
// Examples with the default extensions: "C:\D\M001;C:\D\M001K" gives
// C:\D\M001.DAT, C:\D\M001K.IX and C:\D\M001.DIA; "X.OLD" gives X.DAT;
// "C:\A.B\X" gives C:\A.B\X.DAT.
//
// A forced name longer than 125 characters is refused rather than cut:
// cutting could drop the extension and make two files one.
#pragma once

#include <string>
#include <string_view>

#include "storage/status.h"

namespace zoz::storage::detail {

struct FileNames {
  std::string data, index, dialog;
};

// The name with its extension forced to ext.
std::string ForceExtension(std::string_view name, std::string_view ext);

// The three file names of fileblock name; 9900 when one of them would be
// longer than 125 characters.
Status MakeFileNames(std::string_view name, std::string_view data_ext, std::string_view index_ext,
                     std::string_view dialog_ext, FileNames* names);

}  // namespace zoz::storage::detail
