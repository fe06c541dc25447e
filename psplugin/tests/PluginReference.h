// What the plug-in's render must equal: the pipeline's whole chain run on the same
// pixels with the same record, the analysis copy made as the plug-in makes it.
#pragma once

#include "engine/Zentrova.h"
#include "psplugin/host/FilterHost.h"
#include "tools/testhost/TestHost.h"

// `doc` with `rect` replaced by the chain's correction of its pixels (16-bit samples
// taken to the engine's range and back).
testhost::Document ReferenceCorrection(const testhost::Document& doc, const VRect& rect, const ParametersZV& record,
                                       struct ReferenceFacts* facts = nullptr);

// A deterministic RGB test picture with smooth shading, colour and texture.
testhost::Document TestPicture(int width, int height, int depth);

// The whole document as a rectangle.
inline VRect Whole(const testhost::Document& d) { return {0, 0, d.height, d.width}; }

// Whether two documents hold the same pixels outside `rect`.
bool SameOutside(const testhost::Document& a, const testhost::Document& b, const VRect& rect);

// A descriptor with tone, colour, opacity and face settings away from the
// defaults and the master strength at 130, and the record it replays into (from the
// defaults).
testhost::Descriptor PortraitDescriptor();
ParametersZV PortraitRecord();

// What the reference analysis found.
struct ReferenceFacts {
    int faces = 0;
    int redEyeRegions = 0;
    bool redEyeCorrected = false;
};

// The plug-in's path in the build tree.
inline const char* PluginPath() { return ORCADA_PLUGIN_PATH; }
