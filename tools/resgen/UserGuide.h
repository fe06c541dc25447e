// The user guide: an authored Markdown file laid out on A4 pages and written as
// PDF with QTextDocument and QPdfWriter. Images the Markdown names
// (![caption](name.png)) are read from `imageFolder`.
#pragma once

#include <QString>

// False with `error` set when the source cannot be read, names an image the folder
// lacks, or the PDF cannot be written.
bool WriteUserGuide(const QString& markdownPath, const QString& imageFolder, const QString& pdfPath, QString* error);
