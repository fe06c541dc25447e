// The develop step of the development command: analyse an image on its reduced
// copy and correct the full image with a correction record, the way the correction
// pipeline's tone-and-colour stage does.
//
// Headed for pipeline/: this is a first form of the pipeline's tone-and-colour stage
// `DoZentrova`. When the pipeline is built, this code moves there and the command
// calls the stage, rather than the stage being written a second time.
#pragma once

#include <string>

#include "tools/zvdev/ImageFile.h"
#include "engine/ImageParam.h"
#include "engine/Zentrova.h"

constexpr int kAnalysisMaxSide = 1200;

// The tone and colour analysis of a reduced copy, at the copy's depth; null when it
// fails.
ZVIMAGEPARAM* AnalyseCopy(RasterImage& copy);

// What the tone-and-colour stage hands the engine for record p: corrects `image` in
// place with the analysis `param` of a copy `analysedWidth` wide. Returns the
// engine's result (0 = done); *exposure receives the strength used.
int CorrectWithRecord(const ParametersZV& p, RasterImage& image, ZVIMAGEPARAM* param, int analysedWidth,
                      int* exposure);

// The record's effective form (master strength applied) and whether it asks for any
// tone or colour work.
ParametersZV EffectiveRecord(const ParametersZV& p);
bool ToneStageRuns(const ParametersZV& effective);

// zvdev develop: returns the process exit code.
int DevelopCommand(int argc, char** argv);
