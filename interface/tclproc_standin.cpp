/* Stand-ins for the Tcl procedure services of the scripting interface (reading a procedure from a
 * definition file, writing one, the XDR form of procedure lists) until they land: procedures are
 * kept in a table of this process (name, argument list, body), so that they can be written and
 * sent again; nothing is ever evaluated. Weak, so the interpreter versions replace them. */

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kvor.h"
#include "io/tsxdr.h"

namespace {

std::map<std::string, std::pair<std::string, std::string>> &procedures() {
    static std::map<std::string, std::pair<std::string, std::string>> table;
    return table;
}

/* One word at p: a braced word (nested braces, backslashes kept) or a bare word. */
bool word(const std::string &text, size_t &p, std::string &out) {
    while (p < text.size() && isspace(static_cast<unsigned char>(text[p]))) p++;
    if (p >= text.size()) return false;
    out.clear();
    if (text[p] == '{') {
        int depth = 1;
        size_t start = ++p;
        for (; p < text.size(); p++) {
            if (text[p] == '\\') {
                p++;
                continue;
            }
            if (text[p] == '{') depth++;
            if (text[p] == '}' && --depth == 0) break;
        }
        if (depth) return false;
        out = text.substr(start, p - start);
        p++;
        return true;
    }
    size_t start = p;
    while (p < text.size() && !isspace(static_cast<unsigned char>(text[p]))) p++;
    out = text.substr(start, p - start);
    return true;
}

bool complete(const std::string &text) {
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\\') {
            i++;
            continue;
        }
        if (depth > 0) {
            if (c == '{') depth++;
            else if (c == '}') depth--;
            continue;
        }
        if (c == '"') quoted = !quoted;
        else if (!quoted && c == '{') depth++;
    }
    return depth == 0 && !quoted;
}

/* Braces that pair up, none closing more than was opened (backslashed ones aside). */
bool balanced(const std::string &text) {
    int depth = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\') {
            i++;
            continue;
        }
        if (text[i] == '{') depth++;
        if (text[i] == '}' && --depth < 0) return false;
    }
    return depth == 0;
}

/* Keeps a "proc name args body" command in the table; 0 for any other command. */
int define(const std::string &command) {
    size_t p = 0;
    std::string verb, name, args, body;
    if (!word(command, p, verb) || verb != "proc" || !word(command, p, name) || !word(command, p, args) ||
        !word(command, p, body))
        return 0;
    std::string rest;
    if (word(command, p, rest)) return 0;
    /* what cannot be written back in braces is no procedure this table keeps */
    if (!balanced(args) || !balanced(body) || name.find_first_of("{}\\\"[]$;") != std::string::npos) return 0;
    auto trim = [](std::string s) {
        size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    procedures()[name] = {trim(args), body};
    return 1;
}

std::vector<std::string> names_of(const char *list, const char *seps = " \t\n\r\v,:;") {
    std::vector<std::string> out;
    for (const char *p = list; p && *p;) {
        p += strspn(p, seps);
        size_t n = strcspn(p, seps);
        if (!n) break;
        out.emplace_back(p, n);
        p += n;
    }
    return out;
}

}  // namespace

extern "C" {

__attribute__((weak)) int TSreadTclProcedureFromFile(InterpreterInfo *ii, FILE *fp, int *linecount) {
    (void)ii;
    if (!fp) return 0;
    std::string command;
    size_t indent = 0;
    bool first = true;
    for (;;) {
        int length = 0;
        char *line = fgetline(fp, &length);
        if (!line) return 0;
        if (linecount) ++*linecount;
        std::string text(line);
        if (first) {
            indent = strspn(line, " \t");
            text = text.substr(indent);
            first = false;
        } else {
            size_t cut = std::min(indent, text.size());
            text = text.substr(cut);
        }
        command += text;
        if (complete(command)) break;
    }
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
    return define(command);
}

__attribute__((weak)) int TSwriteTclProcedure(FILE *fp, const char *name, int indent, int *linecount) {
    if (!fp || !name) return 0;
    auto it = procedures().find(name);
    if (it == procedures().end()) return 0;
    std::string tabs(indent > 0 ? indent : 0, '\t');
    std::string body = it->second.second;
    if (!body.empty() && body.back() == '\n') body.pop_back();
    std::string out = tabs + "proc " + name + " { " + it->second.first + " } {\n";
    int lines = 1;
    for (char c : body) {
        if (c == '\v' || c == '\r') {
            out += "\\\n" + tabs;
            lines++;
        } else if (c == '\n') {
            out += "\n" + tabs;
            lines++;
        } else {
            out += c;
        }
    }
    out += "\n" + tabs + "}\n";
    lines++;
    if (fputs(out.c_str(), fp) == EOF) return 0;
    if (linecount) *linecount += lines;
    return 1;
}

__attribute__((weak)) bool_t xdr_tclproclist(XDR *xdrs, char **list) {
    if (!xdrs || !list) return FALSE;
    if (xdrs->x_op == XDR_FREE) {
        for (const std::string &n : names_of(*list)) procedures().erase(n);
        free(*list);
        *list = nullptr;
        return TRUE;
    }
    if (xdrs->x_op == XDR_ENCODE) {
        std::vector<std::string> names = names_of(*list);
        int count = static_cast<int>(names.size());
        if (!xdr_int(xdrs, &count)) return FALSE;
        for (std::string &n : names) {
            char *np = n.data();
            auto it = procedures().find(n);
            bool_t known = it != procedures().end();
            if (!xdr_zstring(xdrs, &np) || !xdr_bool(xdrs, &known)) return FALSE;
            if (known) {
                char *args = it->second.first.data(), *body = it->second.second.data();
                if (!xdr_string(xdrs, &args, ~0u) || !xdr_string(xdrs, &body, ~0u)) return FALSE;
            }
        }
        return TRUE;
    }
    int count = 0;
    if (!xdr_int(xdrs, &count) || count < 0 || count > 4096) return FALSE;
    std::string joined;
    for (int i = 0; i < count; i++) {
        char *name = nullptr;
        if (!xdr_zstring(xdrs, &name)) return FALSE;
        std::string n = name ? name : "";
        free(name);
        bool_t known = FALSE;
        if (!xdr_bool(xdrs, &known)) return FALSE;
        if (known) {
            char *args = nullptr, *body = nullptr;
            bool_t ok = xdr_string(xdrs, &args, ~0u) && xdr_string(xdrs, &body, ~0u);
            if (ok && !n.empty()) procedures()[n] = {args, body};
            free(args);
            free(body);
            if (!ok) return FALSE;
        }
        if (!n.empty()) joined += (joined.empty() ? "" : " ") + n;
    }
    if (*list)
        strnzcpy(*list, joined.c_str(), 1024);
    else if (!joined.empty())
        *list = strdup(joined.c_str());
    return TRUE;
}

}
