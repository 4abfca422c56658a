// "device_properties.xml": the firmware commands' description of an update (the model it is for,
// the new firmware version, the versions it may be applied over, the firmware modes). The file is
// read as XML: the first model and fwversion elements and every dependency and fwMode element,
// wherever they stand, each value without the blanks around it; comments are no elements.
#pragma once

#include <string>

constexpr int kMaxPropertyValues = 10;

// 1 when the file was read and holds a non-empty model, a non-empty new firmware version and at
// least one dependency; 0 otherwise (what a well-formed file held is kept until cleanMemory). A
// file that is not a regular file, or not well-formed XML, gives 0 and nothing.
int readPropertiesFile(char *fileName);
// Copies the dependency texts (owned here; version must hold kMaxPropertyValues pointers) and
// their count.
void getDependentVersion(char **version, int *size);
void getSupportedFwModes(char **modes, int *size);
// Null when the file had none.
char *getModelString();
char *getNewFwVersion();
void cleanMemory();

// The whole file, when it is a regular file of at most 1 MiB; false otherwise (text may hold part).
bool readWholeFile(const char *fileName, std::string &text);
