// Named access to the fields of ParametersZV for the development command, from the
// record's field table: every setting that holds a number, flag or colour (not the
// borrowed pointers, not the record's own state marker).
#pragma once

#include <string>
#include <vector>

#include "engine/ParametersFields.h"
#include "engine/Zentrova.h"

const std::vector<const ZVField*>& RecordFields();

// Sets "name=value"; false with a message naming the field for an unknown name, a
// value that does not parse, or a value outside the field's range. The record is
// unchanged then.
bool SetRecordField(ParametersZV& p, const std::string& assignment, std::string* error);
std::string FormatRecordField(const ZVField& f, const ParametersZV& p);

// zvdev params: returns the process exit code.
int ParamsCommand(int argc, char** argv);
