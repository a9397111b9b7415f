// Scanned pages for the text-recognition tests: lines of text drawn into a grey picture at
// 200 pixels per inch, the picture filling the page's crop box as the page shows (upright also on
// a page turned by /Rotate 90), and where each line's ink landed in the page's own space, found
// from the picture's dark pixels; for left-to-right lines also each word's.
#pragma once

#include <QRectF>
#include <QString>
#include <string>
#include <vector>

namespace edtest {

struct ScanPage {
    std::vector<QString> lines;  // drawn from the top, one below the other; right-to-left lines at the right
    QString family = QStringLiteral("DejaVu Sans");
    double pointSize = 16;
    int rotate = 0;               // 0 or 90
    QRectF crop{0, 0, 612, 792};  // page space (x, y of the lower-left corner, width, height)
};

struct ScannedWord {
    QString text;
    QRectF box;  // page space, y up: the ink's bounds
};

struct ScannedLine {
    QString text;
    QRectF box;                      // page space, y up: the ink's bounds
    std::vector<ScannedWord> words;  // left-to-right lines only
};

// Writes the pages (media box 612 x 792) and gives each page's lines with their boxes.
std::vector<std::vector<ScannedLine>> writeScanPdf(const std::string& path, const std::vector<ScanPage>& pages);

}  // namespace edtest
