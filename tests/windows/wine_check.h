// The checks of the Windows test programs, which scripts/test-windows runs
// under Wine: each check prints one line ("ok" or "FAIL" with what was seen),
// and the program's exit status is the number of failed checks, so the
// script needs nothing but the status. Also the small helpers every program
// shares: HRESULT text, text conversion, the COM apartment, files.
#pragma once

#include "platform/sdk.h"

#include <cstdint>
#include <string>
#include <vector>

namespace wine_check {

// Prints the program's name in front of every line.
void SetProgramName(const char *name);

// One named check. Returns `passed`.
bool Check(bool passed, const std::string &name, const std::string &detail = std::string());
// The HRESULT must be exactly `expected`.
bool CheckHr(HRESULT actual, HRESULT expected, const std::string &name);
// The HRESULT must be a success code.
bool CheckSucceeded(HRESULT actual, const std::string &name);
// The two byte strings must be identical; the detail names the first
// difference and both lengths.
bool CheckSameBytes(const std::vector<uint8_t> &actual, const std::vector<uint8_t> &expected, const std::string &name);

// Prints a line that is not a check (a measured value, a hint).
void Note(const std::string &text);

// The number of failed checks so far.
int FailureCount();
// Prints the summary and returns the exit status: 0 when every check passed
// and at least one ran, else the failure count (at least 1).
int Finish();

std::string HrText(HRESULT hr);
std::string Narrow(const std::wstring &text);
std::wstring Widen(const std::string &text);
std::string GuidText(REFGUID guid);

// COM for the calling thread for the scope's life: by default in a
// single-threaded apartment, as a player's user-interface thread has it; in
// the multi-threaded apartment for tests that call the graph from two
// threads.
class CComScope {
public:
    explicit CComScope(DWORD apartment = COINIT_APARTMENTTHREADED);
    ~CComScope();
    CComScope(const CComScope &) = delete;
    CComScope &operator=(const CComScope &) = delete;
    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr;
};

// Whole-file reads and writes; false (and an empty result) on any failure.
bool ReadBytes(const std::wstring &path, std::vector<uint8_t> &bytes);
bool WriteBytes(const std::wstring &path, const std::vector<uint8_t> &bytes);

// A decimal integer argument; false when the text is not one.
bool ParseInt64(const char *text, int64_t &value);

}  // namespace wine_check
