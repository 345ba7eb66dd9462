/*
 * Produces a plain-text listing of an interface's operations. The helpers cut a parenthesised list
 * at its outer commas, reduce a declaration to its type and join the parts, while formatRows
 * prints finished rows in the order given.
 */
#include <binderclient/RowText.h>

namespace binderclient {

namespace detail {

namespace {

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

std::vector<std::string> splitList(const char* parenthesised) {
    std::string s = trim(parenthesised);
    if (s.size() >= 2 && s.front() == '(' && s.back() == ')') s = s.substr(1, s.size() - 2);
    std::vector<std::string> parts;
    // Without this exit, "()" would yield one empty part from the push after the loop instead of
    // no parts.
    if (trim(s).empty()) return parts;
    int depth = 0;
    std::string part;
    for (char c : s) {
        if (c == '(' || c == '<') ++depth;
        if (c == ')' || c == '>') --depth;
        // Commas inside brackets stay in their part: "(map<int, int> m, int n)" gives "map<int,
        // int> m" and "int n".
        if (c == ',' && depth == 0) {
            parts.push_back(trim(part));
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(trim(part));
    return parts;
}

std::string bareType(const std::string& declaration, const std::string& name) {
    std::string s = declaration;
    // The name is cut only as a suffix: "const DemoPoint& point" with "point" becomes "const
    // DemoPoint& ", and the steps below leave "DemoPoint".
    if (s.size() >= name.size() && s.compare(s.size() - name.size(), name.size(), name) == 0)
        s.erase(s.size() - name.size());
    if (s.compare(0, 6, "const ") == 0) s.erase(0, 6);
    std::string out;
    for (char c : s)
        if (c != '&' && c != '*') out += c;
    return trim(out);
}

std::string joinOrNothing(const std::vector<std::string>& parts) {
    if (parts.empty()) return "nothing";
    std::string s;
    for (const std::string& p : parts) s += (s.empty() ? "" : ", ") + p;
    return s;
}

RowText handWrittenRow(uint32_t code, const char* e, const char* r, const char* n, const char* p,
                       const char* d) {
    // Request and reply stay empty because formatRows prints a fixed line for hand-written rows.
    return RowText{code, e, std::string(r) + " " + n + p, true, "", "", d};
}

}  // namespace detail

std::string formatRows(const char* interfaceName, const char* descriptor,
                       const std::vector<RowText>& rows) {
    std::string out = std::string(interfaceName) + " (\"" + descriptor + "\")\n";
    for (const RowText& row : rows) {
        out += "  " + std::to_string(row.code) + " " + row.enumerator + ": " + row.declaration + "\n";
        if (row.handWritten) {
            out += "      written by hand\n";
        } else {
            out += "      request: " + row.request + "\n";
            out += "      reply:   " + row.reply + "\n";
        }
        if (!row.noConnection.empty()) out += "      without a connection: " + row.noConnection + "\n";
    }
    return out;
}

}  // namespace binderclient
