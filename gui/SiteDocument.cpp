/*
 * Keeps two forms of the same anchors in step: the site's own, with exact positions, and the map
 * editor's rows in whole millimetres. open() fills both from a file, setAnchors() takes the
 * editor's rows back into the site, and saveAs() writes the site. Each stores the anchors in the
 * settings, from which the constructor restores them when no site file can be opened. Members are
 * updated before the signals go out, so a slot reads the new state.
 */
#include <gui/SiteDocument.h>

#include <algorithm>
#include <cmath>

#include <QSaveFile>

#include <tomlfile/RegularFile.h>
#include <tracking/SiteFormatter.h>

#include <gui/ConsoleSettings.h>

namespace velmora::gui {

namespace {

MapAnchor mapAnchorOf(tracking::SiteAnchor const& anchor) {
    return {QString::fromStdString(anchor.label_text),
            static_cast<int>(std::lround(anchor.position_mm.x)),
            static_cast<int>(std::lround(anchor.position_mm.y)),
            static_cast<int>(std::lround(anchor.position_mm.z))};
}

// The editor shows whole millimetres: a file's anchor that the editor did not move keeps the
// position the file gave, fractions included.
tracking::Vec3 positionOf(MapAnchor const& row, uint16_t label,
                          std::vector<tracking::SiteAnchor> const& before) {
    for (auto const& anchor : before) {
        // A file's 1250.4 shows as 1250 and stays 1250.4 while the row says 1250. All three axes
        // must match: moving x alone makes y and z whole as well.
        if (anchor.label == label && mapAnchorOf(anchor).x_mm == row.x_mm &&
            mapAnchorOf(anchor).y_mm == row.y_mm && mapAnchorOf(anchor).z_mm == row.z_mm) {
            return anchor.position_mm;
        }
    }
    return {static_cast<double>(row.x_mm), static_cast<double>(row.y_mm),
            static_cast<double>(row.z_mm)};
}

}  // namespace

std::shared_ptr<SiteDocument> SiteDocument::shared() {
    static std::weak_ptr<SiteDocument> current;
    // Held weakly here, so the document goes with its last holder and the next call builds a new
    // one from the settings.
    if (auto document = current.lock()) {
        return document;
    }
    auto document = std::make_shared<SiteDocument>();
    current = document;
    return document;
}

SiteDocument::SiteDocument() {
    QString const last = loadSitePath();
    // open() returns an empty text on success, so a last file that fails to open ends up here too.
    // The stored path is not rewritten.
    if (last.isEmpty() || !open(last).isEmpty()) {
        path_.clear();
        setAnchors(loadMapAnchors());
        modified_ = false;
    }
}

std::optional<uint16_t> SiteDocument::labelOf(QString const& name) {
    return tracking::parseAnchorLabel(name.trimmed().toStdString());
}

QString SiteDocument::open(QString const& path) {
    // Bounded and without waiting: a FIFO or a device chosen by mistake is refused, not read.
    std::string text;
    if (auto problem = tomlfile::readRegularFile(path.toStdString(), text)) {
        return tr("%1: cannot read it: %2").arg(path, QString::fromStdString(*problem));
    }
    auto result = tracking::parseSiteText(text, path.toStdString());
    if (!result.site) {
        return QString::fromStdString(result.error.text());
    }
    // Nothing of the document has changed up to here, which is what leaves it intact when reading
    // or parsing fails.
    site_ = std::move(*result.site);
    anchors_.clear();
    for (auto const& anchor : site_.anchors) {
        anchors_.push_back(mapAnchorOf(anchor));
    }
    path_ = path;
    modified_ = false;
    remember();
    emit siteReplaced();
    emit anchorsChanged();
    emit stateChanged();
    return {};
}

QString SiteDocument::saveAs(QString const& path) {
    // QSaveFile replaces the target only at commit(), so a failed write leaves the previous file
    // whole.
    QSaveFile file(path);
    std::string const text = tracking::formatSiteText(site_);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit()) {
        return tr("%1: cannot write it: %2").arg(path, file.errorString());
    }
    path_ = path;
    modified_ = false;
    remember();
    emit stateChanged();
    return {};
}

void SiteDocument::setAnchors(std::vector<MapAnchor> const& anchors) {
    std::vector<tracking::SiteAnchor> site_anchors;
    std::vector<MapAnchor> kept;
    for (auto const& row : anchors) {
        auto const label = labelOf(row.name);
        bool const repeated =
            label && std::any_of(site_anchors.begin(), site_anchors.end(),
                                 [&](auto const& anchor) { return anchor.label == *label; });
        // The first row of a label wins: after "A01", a row named "0xa01" is left out.
        if (!label || repeated) {
            continue;
        }
        // Looks up positions in the old site_.anchors, so those must not be replaced before the
        // loop ends.
        site_anchors.push_back(
            {*label, tracking::anchorLabelText(*label), positionOf(row, *label, site_.anchors)});
        kept.push_back(row);
    }
    // An editor that hands back the same rows neither marks the site modified nor sets off another
    // round of signals.
    if (kept == anchors_) {
        return;
    }
    anchors_ = std::move(kept);
    site_.anchors = std::move(site_anchors);
    saveMapAnchors(anchors_);
    bool const was_modified = modified_;
    // Without a file there is nothing to differ from, so an unsaved site does not count as
    // modified.
    modified_ = !path_.isEmpty();
    emit anchorsChanged();
    if (was_modified != modified_) {
        emit stateChanged();
    }
}

void SiteDocument::remember() const {
    saveSitePath(path_);
    saveMapAnchors(anchors_);
}

}  // namespace velmora::gui
