// The system's print spooler, for sending a PDF file to a printer as it is: the printer's own
// filters then lay out the document's real pages (type stays type, pictures keep their own
// resolution) instead of page images painted by us. One object for the application; tests put
// their own.
#pragma once

#include <QString>
#include <utility>
#include <vector>

namespace orvik {

class PrintSystem {
public:
    using Options = std::vector<std::pair<QString, QString>>;

    virtual ~PrintSystem() = default;
    // True when the spooler is there and the printer takes PDF files.
    virtual bool acceptsPdf(const QString& printer) = 0;
    // Queues the file as one job; the file may go once this returns. Empty on success, else what
    // went wrong, for the user. May block for a while (a network printer): call it off the GUI thread.
    virtual QString submitPdf(const QString& printer, const QString& file, const QString& title,
                              const Options& options) = 0;

    // The application's spooler: the real one unless a test put its own.
    static PrintSystem& current();
    // Tests only; nullptr restores the real one.
    static void setForTesting(PrintSystem* system);
};

}  // namespace orvik
