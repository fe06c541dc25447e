// The develop subcommand of the development command: reads an image file with its
// shot facts and colour profile, analyses it into an analysis cache and runs the
// correction pipeline's whole chain (noise, tone and colour, opacity blend, red eye,
// faces) on the full image, then writes it, to another file or in place. The command
// holds only its command line and its report; the work is BitmapUtils'
// (platform/BitmapUtils.h: the same load, correction and writing as the editor's).
#pragma once

// zvdev develop: returns the process exit code.
int DevelopCommand(int argc, char** argv);
