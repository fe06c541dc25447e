// Named access to the fields of ParametersZV for the development command.
#pragma once

#include <string>
#include <vector>

#include "engine/Zentrova.h"

struct RecordField {
    enum Kind { Bool, Int, Float, Colour } kind;
    const char* name;
    void* (*at)(ParametersZV&);
};

const std::vector<RecordField>& RecordFields();

// Sets "name=value"; false with a message for an unknown name or a bad value.
bool SetRecordField(ParametersZV& p, const std::string& assignment, std::string* error);
std::string FormatRecordField(const RecordField& f, ParametersZV& p);
