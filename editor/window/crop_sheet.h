// The question after a crop rectangle has been drawn: which pages to crop to it (this page, all
// pages, or typed ranges), or whether to trim their white margins instead. A window-modal sheet.
#pragma once

#include <functional>
#include <vector>

class QWidget;

namespace orvik {

// The pages to crop (0-based) and whether to trim white margins instead of using the rectangle.
struct CropScope {
    std::vector<int> pages;
    bool autoTrim = false;
};

class CropSheet {
public:
    // Shows the sheet on window for a document of pageCount pages, the rectangle drawn on page
    // current, and returns at once. "Crop" calls done once with the scope; typed ranges that do not
    // read show an error and call nothing, and so does "Cancel".
    static void show(QWidget* window, int pageCount, int current, std::function<void(CropScope)> done);
};

}  // namespace orvik
