// The records through which one byte range is spread over several files, and
// the chapter marks a format may derive from such a list.
#pragma once

#include <string>

#include "platform/sdk.h"

struct FilePart {
    std::wstring strFile;
    REFERENCE_TIME rtPartStart = 0;
    REFERENCE_TIME rtPartStop = 0;
};

struct FileChapterMark {
    static constexpr LONG KIND_CHAPTER = 1;
    LONG nKind = 0;
    REFERENCE_TIME rtStart = 0;
};
