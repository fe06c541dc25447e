// The develop subcommand of the development command: reads an image file with its
// shot facts, analyses it into an analysis cache and runs the correction pipeline's
// whole chain (noise, tone and colour, opacity blend, red eye, faces) on the full
// image, then writes it. The command holds only its command line and its report;
// the work is the pipeline's (pipeline/Chain.h).
#pragma once

// zvdev develop: returns the process exit code.
int DevelopCommand(int argc, char** argv);
