// "security.remove" against qpdf's decryption.
#include "bench.h"

namespace bench {
namespace {

// Times the engine and qpdf on the same encrypted copy with the same password, "u". Each writes
// its own output file, and the engine's file size is read only after its timed runs have written
// it.
OVBENCH_ROWS("security", [](Bench& b) {
    std::string in = inputs::aes256Copy(inputs::mixedPdf(200, 2, 300, 0));
    std::string out = b.outDir() + "/decrypted-engine.pdf";
    std::string peerOut = b.outDir() + "/decrypted-qpdf.pdf";
    Row row("security.remove, AES-256, 200 pages text + pictures");
    row.engine = b.engine().time(wire::cmd::securityRemove, {{"src", in}, {"dst", out}, {"password", "u"}}, b.runs());
    row.engineBytes = fileSize(out);
    row.peer = timePeer({"qpdf", "--decrypt", "--password=u", in, peerOut}, b.runs(), peerOut, "qpdf --decrypt");
    b.add(std::move(row));
});

}  // namespace
}  // namespace bench
