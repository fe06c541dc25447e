// Where an edition's resources are: strings, images, built-in presets and help
// live in one folder per edition. The build copies resources/<edition>/ of the
// source tree to share/orcada/resources/<edition>/ of the build tree, and the
// programs find it relative to their own binary
// (<binary dir>/../share/orcada/resources/<edition>/). The environment variable
// ORCADA_RESOURCES_DIR, when set and not empty, names the folder that holds the
// edition folders instead (tests point it at a fixture).
#pragma once

#include <QString>

// The edition folder name of a bundle identifier: "orcada" for both identifiers
// of the skin and face edition; empty for any other identifier.
QString ResourceEditionFolder(const QString& bundleID);

// The folder that holds the edition folders (no trailing slash): the override,
// else <binary dir>/../share/orcada/resources, cleaned.
QString ResourcesRoot();

// The folder of the edition of `bundleID`; empty when the identifier has no
// edition folder.
QString ResourceFolder(const QString& bundleID);

// The path of resource `name` of type `type` ("SystemPresets", "xml" ->
// <folder>/SystemPresets.xml; an empty type means the name is the whole file
// name). Empty when the identifier has no edition, when the name is empty or
// would leave the folder (a '/', a '\\' or a name of "." or ".."), or when no
// such file exists.
QString ResourcePath(const QString& bundleID, const QString& name, const QString& type);
