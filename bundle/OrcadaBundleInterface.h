/* The narrow interface between the filter plug-in Orcada.so and the editor bundle
 * OrcadaBundle.so.
 *
 * The plug-in links no user-interface library. When a filter run asks for the
 * editor, or the host asks for the About window, the plug-in loads OrcadaBundle.so
 * from its own folder (dlopen, RTLD_NOW | RTLD_LOCAL; it stays loaded for the life
 * of the process), looks up the one exported factory below and checks the
 * interface version of the table it returns. Everything the plug-in does with the
 * editor goes through the function table; the sequence of calls is the plug-in's.
 *
 * What crosses: plain C types, the host's FilterRecord and AboutRecord (host
 * interface), the engine's ZentrovaImageTransfer and ParametersZV records (fixed
 * layouts), the plug-in's analysis cache as an opaque pointer, and bitmaps as
 * plain pixel buffers (OrcadaBundleBitmap). No C++ standard library type, no
 * exception and no user-interface type crosses; strings are NUL-terminated UTF-8
 * that the callee copies when it keeps them.
 *
 * Threads: every call is made on the host's main thread, the one that called the
 * plug-in's entry point. The bundle refuses to create a controller on another
 * thread (createController answers null and says why on standard error).
 *
 * Lifetime: one controller per DoUI or DoAbout call, created by createController
 * and ended by releaseController. Everything handed to a controller is borrowed
 * until showWindow (or showAbout) returns, except the two bitmaps, which the
 * controller copies when it is handed them.
 *
 * A new call or a changed signature is a new interface version: the plug-in
 * refuses a table whose version differs from the one it was built with.
 */
#ifndef ORCADA_BUNDLE_INTERFACE_H
#define ORCADA_BUNDLE_INTERFACE_H

#include <stdint.h>

#include "psplugin/host/FilterHost.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
class ParametersZV;        /* engine/Zentrova.h: the 408-byte correction record */
class PrecalcParams;       /* pipeline/PrecalcParams.h: the analysis cache, opaque here */
struct ZentrovaImageTransfer; /* engine/Zentrova.h */
#else
typedef struct ParametersZV ParametersZV;
typedef struct PrecalcParams PrecalcParams;
typedef struct ZentrovaImageTransfer ZentrovaImageTransfer;
#endif

enum { kOrcadaBundleInterfaceVersion = 1 };

/* The one symbol the bundle exports. */
#define ORCADA_BUNDLE_FACTORY_NAME "OrcadaBundleFactory"

/* The bundle's identifier and the editor window's name, handed to createController. */
#define ORCADA_BUNDLE_ID "com.kestrelon.orcada.PSBundle"
#define ORCADA_BUNDLE_NIB_NAME "Zentrova"
/* The name the editor window's frame is saved under. */
#define ORCADA_BUNDLE_FRAME_NAME "Zentrova Frame"
/* The usage event of a confirmed run. */
#define ORCADA_BUNDLE_EVENT_IMAGE_SAVED "image_saved"

/* A bitmap as the image-files bitmap type lays it out: RGBA, premultiplied alpha,
 * 8 or 16 bits per sample (16-bit samples in native order), rows unpadded
 * (rowBytes = width * 4 * bitsPerSample / 8). pixels holds height * rowBytes bytes.
 * When the host could not serve the filter area the bitmap is empty: 0 x 0, no
 * pixels. */
typedef struct OrcadaBundleBitmap {
    int32_t width;
    int32_t height;
    int32_t bitsPerSample; /* 8 or 16 */
    int32_t rowBytes;
    const uint8_t* pixels;
} OrcadaBundleBitmap;

/* One editor controller (the bundle's principal object and what it hands out:
 * the preset library, the window controller, the About controller). */
typedef struct OrcadaBundleController OrcadaBundleController;

typedef struct OrcadaBundleInterface {
    /* kOrcadaBundleInterfaceVersion of the bundle's build. Checked before any call. */
    int32_t interfaceVersion;
    /* sizeof(OrcadaBundleInterface) of the bundle's build. */
    int32_t structSize;

    /* A new controller initialised with the bundle identifier and the window's
     * name (ORCADA_BUNDLE_ID, ORCADA_BUNDLE_NIB_NAME). Makes the process's one
     * application object when there is none. Null when it cannot: called off the
     * main thread, no display, no memory (said on standard error). */
    OrcadaBundleController* (*createController)(const char* bundleID, const char* nibName);

    /* --- the editor run, in the order the plug-in calls them ---------------- */

    /* 1. The preset library loads the presets; presetName null: no preset named. */
    void (*presetsLoad)(OrcadaBundleController* c, const char* presetName);
    /* 2. Only when the run replays recorded parameters: the preset library
     *    selects the preset matching *params (the plug-in's working record;
     *    borrowed for the call, not written). */
    void (*presetsLoadMatchingToParams)(OrcadaBundleController* c, const ParametersZV* params);
    /* 3. The window controller starts usage reporting. */
    void (*startReporting)(OrcadaBundleController* c);
    /* 4. The host's record, borrowed for the run: from now on the engine takes its
     *    work buffers from the host's buffer procedures (also from the preview's
     *    worker thread), and the preview colour-manages through displayPixels. */
    void (*setFilterRecord)(OrcadaBundleController* c, FilterRecord* record);
    /* 5. The transfer record over the plug-in's image buffer (the bundle reads
     *    its size); borrowed. */
    void (*setImageTransfer)(OrcadaBundleController* c, const ZentrovaImageTransfer* transfer);
    /* 6a. The analysis cache the plug-in made of the document; borrowed. */
    void (*setPrecalcParams)(OrcadaBundleController* c, PrecalcParams* cache);
    /* 6b. The copy of at most 1200 pixels on the longer side, 8 bits; copied. */
    void (*setOriginalImage)(OrcadaBundleController* c, const OrcadaBundleBitmap* small);
    /* 6c. The full-size copy of the filter area, 8 bits; copied. */
    void (*setOriginalImageFull)(OrcadaBundleController* c, const OrcadaBundleBitmap* full);
    /* 7. The editor window: no cascading, its frame saved and restored under
     *    frameName (ORCADA_BUNDLE_FRAME_NAME). */
    void (*prepareWindow)(OrcadaBundleController* c, const char* frameName);
    /* 8. Fits the window into the visible area of the main screen. */
    void (*fitWindow)(OrcadaBundleController* c);
    /* 9a. The preset library is told that the plug-in finished loading it. */
    void (*presetsSetPluginDidLoad)(OrcadaBundleController* c);
    /* 9b. The window controller takes the controller's preset library. */
    void (*setPresets)(OrcadaBundleController* c);
    /* 9c. Whether the window controller keeps the tip hidden (the plug-in: 0). */
    void (*setDontShowTip)(OrcadaBundleController* c, int32_t dontShow);
    /* 10. Shows the editor window modally on the calling thread; returns when it
     *     closes. */
    void (*showWindow)(OrcadaBundleController* c);
    /* 11. Nonzero when the user closed the window with Cancel (or it could not be
     *     shown). */
    int32_t (*wasCancelled)(OrcadaBundleController* c);
    /* 12a. Not cancelled: the preset library saves the user's presets. */
    void (*presetsSave)(OrcadaBundleController* c);
    /* 12b. Not cancelled: reports the usage event (ORCADA_BUNDLE_EVENT_IMAGE_SAVED)
     *      with the chosen parameters; reportParams nonzero: with their values. */
    void (*reportUsage)(OrcadaBundleController* c, const char* event, int32_t reportParams);
    /* 13. Not cancelled: writes the chosen parameters, master strength iUber
     *     included, into *out. sCameraModel is left as *out holds it. */
    void (*chosenParameters)(OrcadaBundleController* c, ParametersZV* out);
    /* 14a. The window controller stops usage reporting. */
    void (*stopReporting)(OrcadaBundleController* c);

    /* --- About ---------------------------------------------------------------- */
    /* Shows the About window modally (forced nonzero: also when it was shown
     * before); returns when it closes. */
    void (*showAbout)(OrcadaBundleController* c, int32_t forced);

    /* 14b. Ends the controller and everything it was handed. */
    void (*releaseController)(OrcadaBundleController* c);

    /* --- without a controller --------------------------------------------------- */
    /* The critical not-enough-memory alert, modal, titled "Zentrova Plug-in". */
    void (*alertNotEnoughMemory)(void);
} OrcadaBundleInterface;

/* The factory: the bundle's table, valid for the life of the process. Never null. */
typedef const OrcadaBundleInterface* (*OrcadaBundleFactoryProc)(void);

#ifdef __cplusplus
}
#endif

#endif
