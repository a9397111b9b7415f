// Picking the item under a point, the hover, selecting, and selecting an edited item again once
// the new version's layers are in.
#include <QMouseEvent>
#include <algorithm>
#include <cmath>

#include "document/pdf_editor_document.h"
#include "model/inspector.h"
#include "overlay/overlay.h"
#include "window/main_window_controller.h"

namespace orvik {

namespace {

std::optional<PdfRect> rectOf(const Json& record, const char* key) {
    auto r = PdfRect::fromAny(member(record, key));
    if (!r) return std::nullopt;
    // Geometry reads the rectangle normalised; the record itself goes back as received.
    return PdfRect{r->minX(), r->minY(), r->maxX() - r->minX(), r->maxY() - r->minY()};
}

bool hits(const Json& record, const char* key, PdfPoint q, double margin) {
    auto r = rectOf(record, key);
    return r && q.x >= r->minX() - margin && q.x <= r->maxX() + margin && q.y >= r->minY() - margin &&
           q.y <= r->maxY() + margin;
}

double area(const Json& record, const char* key) {
    auto r = rectOf(record, key);
    return r ? r->width * r->height : 0;
}

bool isTrue(const Json* v) {
    return v && v->is_boolean() && v->get<bool>();
}

// The smallest of the candidates; of equal areas the first listed.
const Json* smallest(const std::vector<const Json*>& candidates, const char* key) {
    const Json* best = nullptr;
    double bestArea = 0;
    for (const Json* c : candidates) {
        const double a = area(*c, key);
        if (!best || a < bestArea) {
            best = c;
            bestArea = a;
        }
    }
    return best;
}

// A shape that is filled and outlined is often written as two paths of one outline, the fill and
// then the stroke (LibreOffice does, and Ghostscript keeps it): the shape is both, so moving,
// resizing or deleting it takes its outline along instead of leaving it behind. The partner is the
// path listed next to it with the other paint only and the same box (the stroke's box may be wider
// by half its width).
std::vector<Json> withOutline(const std::vector<Json>& objects, const Json& picked) {
    auto paints = [](const Json& o, const char* key) { return member(o, key) && !member(o, key)->is_null(); };
    auto fillOnly = [&](const Json& o) { return paints(o, "fill") && !paints(o, "stroke"); };
    auto strokeOnly = [&](const Json& o) { return paints(o, "stroke") && !paints(o, "fill"); };
    const auto at = std::find_if(objects.begin(), objects.end(), [&](const Json& o) { return &o == &picked; });
    if (at == objects.end() || str(member(picked, "kind")) != QLatin1String("path")) return {picked};
    const auto box = rectOf(picked, "bbox");
    auto partner = [&](const Json& o) {
        const auto b = rectOf(o, "bbox");
        const bool complementary = (fillOnly(picked) && strokeOnly(o)) || (strokeOnly(picked) && fillOnly(o));
        return complementary && box && b && str(member(o, "kind")) == QLatin1String("path") &&
               std::abs(b->minX() - box->minX()) <= 1.5 && std::abs(b->minY() - box->minY()) <= 1.5 &&
               std::abs(b->maxX() - box->maxX()) <= 1.5 && std::abs(b->maxY() - box->maxY()) <= 1.5;
    };
    // Listed in drawing order: the fill before its stroke.
    if (fillOnly(picked) && at + 1 != objects.end() && partner(*(at + 1))) return {picked, *(at + 1)};
    if (strokeOnly(picked) && at != objects.begin() && partner(*(at - 1))) return {*(at - 1), picked};
    return {picked};
}

bool isReply(const Json& annot) {
    const Json* irt = member(annot, "irt");
    return irt && irt->is_number() && irt->get<double>() != 0;
}

}  // namespace

std::optional<Selection> Overlay::pick(QPointF p) const {
    const auto at = toPage(p, false);
    if (!at) return std::nullopt;
    auto it = cache_.find(at->index);
    if (it == cache_.end() || cacheGeneration_ != doc()->generation()) return std::nullopt;
    const PageData& d = it->second;
    const PdfPoint q = at->point;
    const int page = at->index;
    switch (mode()) {
        case Mode::view:
        case Mode::pages:
            return std::nullopt;
        case Mode::edit: {
            for (const Json& para : itemsOf(d.paragraphs))
                if (hits(para, "bbox", q, 2)) return Selection::paragraph(page, para);
            std::vector<const Json*> pictures, paths;
            for (const Json& o : itemsOf(d.objects)) {
                const QString kind = str(member(o, "kind"));
                if (kind == QLatin1String("text") || isTrue(member(o, "textonly")) || !hits(o, "bbox", q, 1)) continue;
                if (kind == QLatin1String("image") || kind == QLatin1String("form")) pictures.push_back(&o);
                if (kind == QLatin1String("path")) paths.push_back(&o);
            }
            if (const Json* o = smallest(pictures, "bbox")) return Selection::objects(page, {*o});
            if (const Json* o = smallest(paths, "bbox"))
                return Selection::objects(page, withOutline(itemsOf(d.objects), *o));
            return std::nullopt;
        }
        case Mode::comment: {
            std::vector<const Json*> candidates;
            for (const Json& a : itemsOf(d.annots))
                if (!isReply(a) && hits(a, "rect", q, 2)) candidates.push_back(&a);
            if (const Json* a = smallest(candidates, "rect")) return Selection::annot(page, *a);
            return std::nullopt;
        }
        case Mode::forms:
            for (const Json& f : itemsOf(d.fields))
                if (hits(f, "rect", q, 2)) return Selection::field(page, f);
            return std::nullopt;
        case Mode::links:
            for (const Json& l : itemsOf(d.links))
                if (hits(l, "rect", q, 2)) return Selection::link(page, l);
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Selection> Overlay::bestMatch(int page, const PdfRect& rect) const {
    auto it = cache_.find(page);
    if (it == cache_.end() || cacheGeneration_ != doc()->generation()) return std::nullopt;
    const PageData& d = it->second;
    std::optional<Selection> best;
    double bestScore = 0;
    auto consider = [&](const Json& record, const char* key, auto make) {
        const auto r = rectOf(record, key);
        if (!r) return;
        const double ix = std::min(r->maxX(), rect.maxX()) - std::max(r->minX(), rect.minX());
        const double iy = std::min(r->maxY(), rect.maxY()) - std::max(r->minY(), rect.minY());
        // Overlap over union; a line (no height or width) counts by its length.
        const double inter = std::max(ix, 0.0) * std::max(iy, 0.0) + 1e-3 * (std::max(ix, 0.0) + std::max(iy, 0.0));
        const double uni = r->width * r->height + rect.width * rect.height - std::max(ix, 0.0) * std::max(iy, 0.0) +
                           1e-3 * (r->width + r->height + rect.width + rect.height) / 2;
        const double score = uni > 0 ? inter / uni : 0;
        if (score > bestScore) {
            bestScore = score;
            best = make(record);
        }
    };
    switch (mode()) {
        case Mode::view:
        case Mode::pages:
            return std::nullopt;
        case Mode::edit:
            for (const Json& para : itemsOf(d.paragraphs))
                consider(para, "bbox", [&](const Json& j) { return Selection::paragraph(page, j); });
            for (const Json& o : itemsOf(d.objects)) {
                const QString kind = str(member(o, "kind"));
                if (kind == QLatin1String("text") || isTrue(member(o, "textonly"))) continue;
                consider(o, "bbox",
                         [&](const Json& j) { return Selection::objects(page, withOutline(itemsOf(d.objects), j)); });
            }
            break;
        case Mode::comment:
            for (const Json& a : itemsOf(d.annots))
                if (!isReply(a)) consider(a, "rect", [&](const Json& j) { return Selection::annot(page, j); });
            break;
        case Mode::forms:
            for (const Json& f : itemsOf(d.fields))
                consider(f, "rect", [&](const Json& j) { return Selection::field(page, j); });
            break;
        case Mode::links:
            for (const Json& l : itemsOf(d.links))
                consider(l, "rect", [&](const Json& j) { return Selection::link(page, j); });
            break;
    }
    // Less than a third in common: the edited item is not among them (it went off the page, or
    // the engine placed it elsewhere).
    return bestScore >= 0.33 ? best : std::nullopt;
}

std::optional<QRectF> Overlay::hoverRect() const {
    if (!hover_) return std::nullopt;
    return toView(hover_->rect, hover_->page);
}

void Overlay::select(const std::optional<Selection>& selection) {
    insp()->load(selection);
    controller_->selectionChanged();
    update();
}

void Overlay::deselect() {
    select(std::nullopt);
}

void Overlay::reselect(int page, const PdfRect& rect) {
    insp()->load(std::nullopt);
    controller_->selectionChanged();
    // A selection the user makes meanwhile is not taken away by this one.
    reselecting_ = true;
    reselectAttempt(page, rect, 1, insp()->selectionVersion());
}

void Overlay::reselectAttempt(int page, PdfRect rect, int attempt, int version) {
    if (insp()->selectionVersion() != version) {
        // The user chose something else meanwhile: what was queued for the edited item goes.
        reselecting_ = false;
        queuedNudge_.reset();
        return;
    }
    const QStringList layers = layersOf(mode());
    bool loaded = true;
    for (const QString& layer : layers) {
        need(layer, page);
        loaded = loaded && pageData(page).layer(layer)->has_value();
    }
    if (loaded) {
        reselecting_ = false;
        if (layers.isEmpty()) return;
        // The item that is now where the edited one went: whatever else lies under its centre (a
        // paragraph over a picture, a smaller shape on top) is not what the user moved.
        if (const auto found = bestMatch(page, rect)) select(found);
        sendQueuedNudge();
        return;
    }
    if (attempt >= 40) {
        reselecting_ = false;
        queuedNudge_.reset();
        return;
    }
    QPointer<Overlay> self(this);
    QTimer::singleShot(50, this, [self, page, rect, attempt, version] {
        if (self) self->reselectAttempt(page, rect, attempt + 1, version);
    });
}

}  // namespace orvik
