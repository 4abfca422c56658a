// wipexa's front end on what comes from outside it: the properties file of a firmware update, the
// operator's lines (device names, Y/N answers, passwords, PSIDs) and drive texts in its tables.
// Input: a selector, the properties file as a block, then the operator's input.
#include <cstdio>
#include <string>

#include "dialogue.h"
#include "flows.h"
#include "properties.h"
#include "table.h"
#include "wipexa_harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::wipexa::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Bytes in(data, size);
    const uint8_t selector = in.u8();
    const std::string properties = in.block();
    std::string input = in.rest();

    static const std::string dir = fuzz::scratchDir("wipexa_front");
    const std::string path = dir + "/device_properties.xml";
    fuzz::writeFile(path, properties);
    std::string name = path;
    readPropertiesFile(name.data());
    char *versions[kMaxPropertyValues] = {};
    int count = 0;
    getDependentVersion(versions, &count);
    getSupportedFwModes(versions, &count);
    const char *model = getModelString();
    const char *version = getNewFwVersion();

    FILE *console = input.empty() ? fopen("/dev/null", "r") : fmemopen(input.data(), input.size(), "r");
    FILE *sink = fopen("/dev/null", "w");
    wxConsoleBind(console, sink);
    // Fields of the sizes the dialogue reads into, answers and PSID checks until the input ends.
    const int sizes[] = {2, 25, 33, 41};
    clearTable();
    addTableheader(3, model ? model : "", version ? version : "", properties.c_str());
    while (!wxEndOfInput()) {
        char line[41];
        const int room = sizes[(selector + currentRows) % 4];
        VTRL_BOOL fits = getString(line, room);
        if (fits) {
            isValidPSID(line);
            addTableRow(3, line, printable(line, sizeof line).c_str(), convertBytes(static_cast<u64>(selector) << (room % 64), room).c_str());
        }
        if (selector & 1) get_user_input();
    }
    displayTable(selector % 9, currentRows + selector % 3);
    wxConsoleBind(nullptr, nullptr);
    if (console) fclose(console);
    if (sink) fclose(sink);
    cleanMemory();
    return 0;
}
