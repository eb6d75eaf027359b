// Standard input as a file the filter can read: the filter needs the stream's
// length and reads it at any position, which a pipe offers neither of. The
// bytes are copied into a temporary file that is unlinked as soon as it is
// created, so that it is gone however the process ends (a signal, a crash);
// the open descriptor keeps it readable through /proc/self/fd/N.
#pragma once

#include <string>

class InputSpool {
public:
    InputSpool() = default;
    ~InputSpool();
    InputSpool(const InputSpool &) = delete;
    InputSpool &operator=(const InputSpool &) = delete;

    // Copies everything from descriptor input into the spool, in the
    // directory named by TMPDIR (else /tmp). False with a one-line *error.
    bool Fill(int input, std::string *error);

    // The path through which the spool is opened by name.
    const std::string &Path() const { return m_Path; }

private:
    int m_nFile = -1;
    std::string m_Path;
};
