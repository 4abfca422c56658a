#include "properties.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "vtrl_front.h"

namespace {

// The file ships next to a firmware image and holds a few lines; anything this large is not one.
constexpr size_t kMaxFileBytes = 1 << 20;
constexpr size_t kMaxDepth = 64;

char *supportedFwUpdates[kMaxPropertyValues];
int supportedFwUpdatesSize = 0;
char *supportedFwModes[kMaxPropertyValues];
int supportedFwModessize = 0;
char *model = nullptr;
char *newFwVersion = nullptr;

char *copyOf(std::string_view text)
{
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    if (!copy) return nullptr;
    memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

}  // namespace

// A FIFO or a device named as the file would block the read or never end: refused without reading.
bool readWholeFile(const char *fileName, std::string &text)
{
    const int fd = VtrlHostFileOpen(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxFileBytes;
    char chunk[4096];
    while (ok) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (text.size() + static_cast<size_t>(n) > kMaxFileBytes) ok = false;
        else text.append(chunk, static_cast<size_t>(n));
    }
    VtrlHostClose(fd);
    return ok;
}

namespace {

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isXmlSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isXmlSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool isNameStart(unsigned char c) { return isalpha(c) || c == '_' || c == ':' || c >= 0x80; }
bool isNameChar(unsigned char c) { return isNameStart(c) || isdigit(c) || c == '-' || c == '.'; }

void appendUtf8(std::string &out, unsigned long cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// One element as the reader met it: its name and its own text (children's text excluded).
struct Element {
    std::string name, text;
};

// A reader of the XML the file is written in: declarations, comments, a document type without
// an internal subset, elements with attributes, character data, CDATA sections and the
// predefined and numeric character references. A document that is not well formed is refused
// whole: an update tool must not guess what a broken description meant.
class XmlReader {
public:
    explicit XmlReader(std::string_view text) : in_(text) {}

    // Every element in document order; false when the document is not well formed.
    bool read(std::vector<Element> &elements)
    {
        if (in_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        std::vector<size_t> open;  // indices into elements
        while (pos_ < in_.size()) {
            if (in_[pos_] != '<') {
                if (!text(open.empty() ? nullptr : &elements[open.back()].text)) return false;
            } else if (starts("<?")) {
                if (!skipPast("?>")) return false;
            } else if (starts("<!--")) {
                if (!skipPast("-->")) return false;
            } else if (starts("<![CDATA[")) {
                const size_t from = pos_ + 9;
                if (open.empty() || !skipPast("]]>")) return false;
                elements[open.back()].text.append(in_.substr(from, pos_ - 3 - from));
            } else if (starts("<!DOCTYPE")) {
                const size_t close = in_.find('>', pos_);
                // An internal subset could define entities; nothing of the sort belongs here.
                if (close == std::string_view::npos || in_.substr(pos_, close - pos_).find('[') != std::string_view::npos)
                    return false;
                pos_ = close + 1;
            } else if (starts("</")) {
                pos_ += 2;
                std::string_view name;
                if (!readName(name) || open.empty() || name != elements[open.back()].name) return false;
                skipSpace();
                if (pos_ >= in_.size() || in_[pos_] != '>') return false;
                ++pos_;
                open.pop_back();
            } else {
                ++pos_;
                std::string_view name;
                if (!readName(name)) return false;
                bool empty = false;
                if (!readAttributes(empty)) return false;
                elements.push_back({std::string(name), {}});
                if (!empty) {
                    if (open.size() >= kMaxDepth) return false;
                    open.push_back(elements.size() - 1);
                }
            }
        }
        return open.empty();
    }

private:
    bool starts(std::string_view what) const { return in_.substr(pos_, what.size()) == what; }

    bool skipPast(std::string_view end)
    {
        const size_t at = in_.find(end, pos_);
        if (at == std::string_view::npos) return false;
        pos_ = at + end.size();
        return true;
    }

    void skipSpace()
    {
        while (pos_ < in_.size() && isXmlSpace(in_[pos_])) ++pos_;
    }

    bool readName(std::string_view &name)
    {
        const size_t from = pos_;
        if (pos_ >= in_.size() || !isNameStart(static_cast<unsigned char>(in_[pos_]))) return false;
        while (pos_ < in_.size() && isNameChar(static_cast<unsigned char>(in_[pos_]))) ++pos_;
        name = in_.substr(from, pos_ - from);
        return true;
    }

    // name="value" pairs up to ">" or "/>"; their values are checked, not kept.
    bool readAttributes(bool &empty)
    {
        for (;;) {
            const size_t before = pos_;
            skipSpace();
            if (pos_ >= in_.size()) return false;
            if (in_[pos_] == '>') return ++pos_, true;
            if (starts("/>")) return pos_ += 2, empty = true, true;
            std::string_view name;
            if (pos_ == before || !readName(name)) return false;
            skipSpace();
            if (pos_ >= in_.size() || in_[pos_] != '=') return false;
            ++pos_;
            skipSpace();
            if (pos_ >= in_.size() || (in_[pos_] != '"' && in_[pos_] != '\'')) return false;
            const char quote = in_[pos_++];
            const size_t close = in_.find(quote, pos_);
            if (close == std::string_view::npos) return false;
            const std::string_view raw = in_.substr(pos_, close - pos_);
            std::string value;
            if (raw.find('<') != std::string_view::npos || !decode(raw, value)) return false;
            pos_ = close + 1;
        }
    }

    // Character data up to the next "<"; outside every element only blanks may stand.
    bool text(std::string *into)
    {
        size_t end = in_.find('<', pos_);
        if (end == std::string_view::npos) end = in_.size();
        std::string decoded;
        if (!decode(in_.substr(pos_, end - pos_), decoded)) return false;
        pos_ = end;
        if (!into) return trimmed(decoded).empty();
        *into += decoded;
        return true;
    }

    // Character references resolved; control characters and stray "&" refused.
    static bool decode(std::string_view raw, std::string &out)
    {
        for (size_t i = 0; i < raw.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(raw[i]);
            if (c < 0x20 && !isXmlSpace(static_cast<char>(c))) return false;
            if (c != '&') {
                out += static_cast<char>(c);
                continue;
            }
            const size_t semi = raw.find(';', i);
            if (semi == std::string_view::npos || semi - i > 12) return false;
            const std::string_view ref = raw.substr(i + 1, semi - i - 1);
            i = semi;
            if (ref == "lt") out += '<';
            else if (ref == "gt") out += '>';
            else if (ref == "amp") out += '&';
            else if (ref == "quot") out += '"';
            else if (ref == "apos") out += '\'';
            else if (!numericReference(ref, out)) return false;
        }
        return true;
    }

    static bool numericReference(std::string_view ref, std::string &out)
    {
        if (ref.size() < 2 || ref[0] != '#') return false;
        const bool hex = ref[1] == 'x';
        const std::string_view digits = ref.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 8) return false;
        unsigned long cp = 0;
        for (char d : digits) {
            const unsigned char c = static_cast<unsigned char>(d);
            if (!(hex ? isxdigit(c) : isdigit(c))) return false;
            cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(isdigit(c) ? c - '0' : (tolower(c) - 'a' + 10));
        }
        const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                             (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
        if (!allowed) return false;
        appendUtf8(out, cp);
        return true;
    }

    std::string_view in_;
    size_t pos_ = 0;
};

// Every value of the elements called name, blanks around it dropped, at most kMaxPropertyValues;
// an element with nothing in it names no version.
void collect(const std::vector<Element> &elements, std::string_view name, char **values, int &count)
{
    for (const Element &e : elements) {
        if (count >= kMaxPropertyValues) return;
        if (e.name != name) continue;
        const std::string_view value = trimmed(e.text);
        if (value.empty()) continue;
        char *copy = copyOf(value);
        if (!copy) return;
        values[count++] = copy;
    }
}

// The value of the first element called name; null when there is none.
char *first(const std::vector<Element> &elements, std::string_view name)
{
    for (const Element &e : elements)
        if (e.name == name) return copyOf(trimmed(e.text));
    return nullptr;
}

}  // namespace

int readPropertiesFile(char *fileName)
{
    cleanMemory();
    if (!fileName) return 0;
    std::string text;
    if (!readWholeFile(fileName, text)) return 0;
    std::vector<Element> elements;
    if (!XmlReader(text).read(elements)) return 0;
    collect(elements, "dependency", supportedFwUpdates, supportedFwUpdatesSize);
    collect(elements, "fwMode", supportedFwModes, supportedFwModessize);
    model = first(elements, "model");
    newFwVersion = first(elements, "fwversion");
    // An empty model would be a prefix of every model number, so every drive would be offered
    // for the update; an empty version names no firmware at all.
    bool valid = model && *model && newFwVersion && *newFwVersion && supportedFwUpdatesSize > 0;
    return valid ? 1 : 0;
}

void getDependentVersion(char **version, int *size)
{
    if (!version || !size) return;
    for (int i = 0; i < supportedFwUpdatesSize; ++i) version[i] = supportedFwUpdates[i];
    *size = supportedFwUpdatesSize;
}

void getSupportedFwModes(char **modes, int *size)
{
    if (!modes || !size) return;
    for (int i = 0; i < supportedFwModessize; ++i) modes[i] = supportedFwModes[i];
    *size = supportedFwModessize;
}

char *getModelString() { return model; }
char *getNewFwVersion() { return newFwVersion; }

void cleanMemory()
{
    for (int i = 0; i < supportedFwUpdatesSize; ++i) free(supportedFwUpdates[i]);
    for (int i = 0; i < supportedFwModessize; ++i) free(supportedFwModes[i]);
    supportedFwUpdatesSize = 0;
    supportedFwModessize = 0;
    free(model);
    free(newFwVersion);
    model = nullptr;
    newFwVersion = nullptr;
}
