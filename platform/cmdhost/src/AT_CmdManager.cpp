/*
 * Turns one command text into one suite call and one result line. MainCmdHandler copies the bytes,
 * SplitWords cuts them up and ParseCommand fills an AT_CMD. The suite for its type is then looked
 * up in AT_TestSuiteManager::m_instance and run. Values the suite wants printed travel through a
 * string shared by the whole process, cleared just before the call and read just after it, so
 * commands have to run one at a time.
 */
#include "AT_CmdManager.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AT_TestSuiteManager.h"
#include "TestSuite.h"
#include "result_values.h"

AT_CmdManager* AT_CmdManager::m_instance = nullptr;

namespace cmdhost {
namespace {
// Filled by the suite during ProcessATCommand and read by MainCmdHandler afterwards; it has no
// lock.
std::string g_values;
}
void ClearResultValues() { g_values.clear(); }
// The blank goes in front of each value, so the string can follow "OK" directly: 23 and then 42
// give " 23 42".
void AddResultValue(long long value) { g_values += " " + std::to_string(value); }
const std::string& ResultValues() { return g_values; }
}  // namespace cmdhost

namespace {

// Must not exceed the length of pnCmdPara, because ParseCommand relies on it to stay inside that
// array. The error text there spells out 16 and has to change with it.
constexpr int kMaxParams = 16;

// Direct-command names, numbered from 1 in the suite's order.
const char* const kDirectNames[] = {
    "SetInputSource",    "GetInputSource",     "HaveSignal",
    "StartATVAutoTuning", "StartDTVAutoTuning", "GetDTVRoute",
    "SwitchDTVRoute",    "GetTVChannelCount",  "UpChannel",
    "DownChannel",       "ReturnChannel",      "StartATVManualTuning",
    "StartDTVManualTuning",
};

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ','; }

// A run of separators counts as one, so "17,, 1" gives "17" and "1" and no empty word.
std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (IsSeparator(c)) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no separator after it to push it.
    if (!word.empty()) words.push_back(word);
    return words;
}

// Decimal or 0x hex, optionally signed, that fits in 32 bits.
bool ParseInt(const std::string& word, int* out) {
    const char* s = word.c_str();
    bool negative = false;
    if (*s == '-' || *s == '+') {
        negative = (*s == '-');
        ++s;
    }
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    // Catches the empty word, a lone sign and a bare "0x".
    if (*s == '\0') return false;
    // Checking the digits first matters because strtoull itself would accept blanks, a second sign
    // or another 0x prefix. A leading zero does not mean octal: "010" is 10.
    for (const char* p = s; *p; ++p) {
        if (!(base == 16 ? isxdigit(static_cast<unsigned char>(*p))
                         : isdigit(static_cast<unsigned char>(*p))))
            return false;
    }
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise be taken for this one.
    errno = 0;
    unsigned long long v = strtoull(s, nullptr, base);
    if (errno != 0) return false;
    // Hex may spell any 32-bit pattern; decimal must fit a signed int.
    if (base == 16 ? v > 0xFFFFFFFFull : v > (negative ? 0x80000000ull : 0x7FFFFFFFull))
        return false;
    // The value has at most 32 bits here, so negating it as long long cannot overflow. Going
    // through unsigned keeps the bit pattern: 0xFFFFFFFF is stored as -1.
    long long signedValue = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    *out = static_cast<int>(static_cast<unsigned int>(signedValue));
    return true;
}

// The match is exact and case-sensitive; 0 means the word is not a name, which is why numbering
// starts at 1.
int DirectNumber(const std::string& name) {
    for (size_t i = 0; i < sizeof(kDirectNames) / sizeof(kDirectNames[0]); ++i)
        if (name == kDirectNames[i]) return static_cast<int>(i) + 1;
    return 0;
}

// Fills cmd from the words; returns an empty text or the reason it cannot.
std::string ParseCommand(const std::vector<std::string>& words, AT_CMD* cmd) {
    if (words.empty()) return "empty command";
    size_t next = 0;
    // A name supplies both type and number, so its parameters start at word 1; in the numeric form
    // they start at word 2.
    int direct = DirectNumber(words[0]);
    if (direct) {
        cmd->iCmdType = EN_AUTO_TEST_CMD_TYPE_DIRECT_CMD;
        cmd->iCmd = direct;
        next = 1;
    } else {
        if (words.size() < 2) return "missing command number";
        if (!ParseInt(words[0], &cmd->iCmdType)) return "bad command type '" + words[0] + "'";
        if (!ParseInt(words[1], &cmd->iCmd)) return "bad command number '" + words[1] + "'";
        next = 2;
    }
    // Has to come before the loop, which writes to pnCmdPara without a bound of its own.
    if (words.size() - next > kMaxParams) return "more than 16 parameters";
    // Parameters left out keep the zero the caller put there, so "SetInputSource" alone runs with
    // P1 = 0.
    for (size_t i = next; i < words.size(); ++i) {
        if (!ParseInt(words[i], &cmd->pnCmdPara[i - next]))
            return "bad parameter '" + words[i] + "'";
    }
    return std::string();
}

}  // namespace

AT_CmdManager::AT_CmdManager() : m_pTestSuiteManager(nullptr) {}

AT_CmdManager::~AT_CmdManager() {}

void AT_CmdManager::Start() {}

void AT_CmdManager::WriteLog(const char* text, bool /*bTimeStamp*/) {
    if (text) fputs(text, stdout);
}

void AT_CmdManager::FlushLog() { fflush(stdout); }

// Prints straight to stdout and not through WriteLog, so overriding WriteLog does not redirect
// this output.
void AT_CmdManager::Log(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
}

void AT_CmdManager::CmdReceiver() {}

// Creates the registry on the first call and returns the same one later. A new registry has no
// suites until SetTestSuite is called.
AT_TestSuiteManager* AT_CmdManager::CreateTestSuiteManager() {
    if (!AT_TestSuiteManager::m_instance) AT_TestSuiteManager::m_instance = new AT_TestSuiteManager();
    return AT_TestSuiteManager::m_instance;
}

void AT_CmdManager::StartRecvThread() {}

AT_CmdManager* AT_CmdManager::GetInstance() { return m_instance; }

void AT_CmdManager::MainCmdHandler(unsigned char* text, unsigned int len) {
    // Copy what belongs to the command: up to len bytes, or up to the first
    // zero, without trailing line ends.
    std::string line;
    if (text) {
        for (unsigned int i = 0; i < len && text[i] != '\0'; ++i) line += static_cast<char>(text[i]);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();

    // Log through the manager in charge, so a derived WriteLog is honoured.
    // CMDHOST_TRACE (a test aid of this stand-in) reports the byte count.
    AT_CmdManager* out = m_instance ? m_instance : this;
    // Reports len as passed in, before the cut at a zero byte or line end: "17 1 23\n" counts as
    // 8.
    if (getenv("CMDHOST_TRACE")) {
        std::string recv = "[AT] RECV " + std::to_string(len) + "\n";
        out->WriteLog(recv.c_str(), false);
    }

    AT_CMD cmd;
    memset(&cmd, 0, sizeof(cmd));
    std::string error = ParseCommand(SplitWords(line), &cmd);

    TestSuite* suite = nullptr;
    if (error.empty()) {
        AT_TestSuiteManager* manager = AT_TestSuiteManager::m_instance;
        suite = manager ? manager->GetTestSuite(cmd.iCmdType) : nullptr;
        if (!suite) error = "no suite for command type " + std::to_string(cmd.iCmdType);
    }

    std::string result;
    if (!error.empty()) {
        result = "[AT] ERR " + error + "\n";
    } else {
        cmdhost::ClearResultValues();
        bool ok = suite->ProcessATCommand(cmd);
        // Values are appended on success only; whatever a failing suite added is dropped.
        result = "[AT] " + std::to_string(cmd.iCmdType) + " " + std::to_string(cmd.iCmd) +
                 (ok ? " OK" + cmdhost::ResultValues() : std::string(" FAIL")) + "\n";
    }
    out->WriteLog(result.c_str(), false);
    out->FlushLog();
}
