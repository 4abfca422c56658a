#include "properties.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "vtrl_host.h"

namespace {

// The file ships next to a firmware image and holds a few lines; anything this large is not one.
constexpr size_t kMaxFileBytes = 1 << 20;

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

bool readWholeFile(const char *fileName, std::string &text)
{
    FILE *file = VtrlHostFileFopen(fileName, "rb");
    if (!file) return false;
    char chunk[4096];
    size_t n;
    bool ok = true;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) {
        if (text.size() + n > kMaxFileBytes) {
            ok = false;
            break;
        }
        text.append(chunk, n);
    }
    if (ferror(file)) ok = false;
    fclose(file);
    // A NUL byte would end the text early for every later reader of a value.
    if (ok) text.resize(strnlen(text.data(), text.size()));
    return ok;
}

// The value of the element whose opening tag starts at tagPos: after the first ">" that follows
// the tag, up to the next "<" (or the end of the text). npos when no ">" follows: nothing to read.
size_t valueStart(std::string_view text, size_t tagPos, size_t tagLen)
{
    size_t close = text.find('>', tagPos + tagLen - 1);
    return close == std::string_view::npos ? close : close + 1;
}

std::string_view valueAt(std::string_view text, size_t start)
{
    size_t end = text.find('<', start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Every occurrence of tag, at most kMaxPropertyValues.
void collect(std::string_view text, std::string_view tag, char **values, int &count)
{
    size_t from = 0;
    while (count < kMaxPropertyValues) {
        size_t tagPos = text.find(tag, from);
        if (tagPos == std::string_view::npos) return;
        size_t start = valueStart(text, tagPos, tag.size());
        if (start == std::string_view::npos) return;
        std::string_view value = valueAt(text, start);
        char *copy = copyOf(value);
        if (!copy) return;
        values[count++] = copy;
        from = start + value.size();
    }
}

// The first occurrence of tag; null when there is none.
char *first(std::string_view text, std::string_view tag)
{
    size_t tagPos = text.find(tag);
    if (tagPos == std::string_view::npos) return nullptr;
    size_t start = valueStart(text, tagPos, tag.size());
    if (start == std::string_view::npos) return nullptr;
    return copyOf(valueAt(text, start));
}

}  // namespace

int readPropertiesFile(char *fileName)
{
    cleanMemory();
    if (!fileName) return 0;
    std::string text;
    if (!readWholeFile(fileName, text)) return 0;
    collect(text, "<dependency", supportedFwUpdates, supportedFwUpdatesSize);
    collect(text, "<fwMode", supportedFwModes, supportedFwModessize);
    model = first(text, "<model>");
    newFwVersion = first(text, "<fwversion>");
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
