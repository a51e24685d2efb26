#pragma once

// SiteDocument: the site that the console's maps work on, one for the whole program (every
// window's map shows it): the anchors as the map's editor has them, the transform to the site's
// frame, the zones, and the site file it was opened from or saved to. The file is the one that
// uwbd and uwbctl read (tracking/SiteFile.h).
//
// Opening a file replaces the site whole, or, when the file is wrong, not at all. With no file
// open the site is an unsaved one: the editor keeps working on it, its anchors are kept in the
// console's settings as the map's anchors always were, and saving it needs a path. The last file
// opened or saved is opened again on the next run.
//
// An anchor of the site is named by its label: the editor's name is read as 1 to 4 hexadecimal
// digits ("A01", "0xa01"); the map shows the name as it was typed.
//
// Failures: open() and saveAs() return what went wrong ("file:line: key: message" for a wrong
// file, the system's words for a file that cannot be read or written); nothing throws.
// Threads: GUI thread only.

#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include <tracking/SiteFile.h>

#include <gui/TopView.h>

namespace velmora::gui {

class Q_DECL_EXPORT SiteDocument : public QObject {
    Q_OBJECT

public:
    // The program's site: made for the first map that asks (the last site file, else the stored
    // anchors) and shared while any map holds it.
    static std::shared_ptr<SiteDocument> shared();

    SiteDocument();

    tracking::Site const& site() const { return site_; }
    // The anchors as the editor has them, in the device frame.
    std::vector<MapAnchor> const& anchors() const { return anchors_; }
    // The site file; empty for an unsaved site.
    QString const& path() const { return path_; }
    // Changed since it was opened or saved.
    bool modified() const { return modified_; }

    // Empty when the file was opened; else why not, and the site is as it was.
    QString open(QString const& path);
    // Empty when the site was written to `path`, which is then its file.
    QString saveAs(QString const& path);
    // The editor's anchors; rows whose name is no label are left out.
    void setAnchors(std::vector<MapAnchor> const& anchors);

    // A name as the label it stands for, when it is one.
    static std::optional<uint16_t> labelOf(QString const& name);

signals:
    void anchorsChanged();
    // Opened from a file: the frame and the zones may be new as well.
    void siteReplaced();
    // The path or the modified flag changed.
    void stateChanged();

private:
    void remember() const;

    tracking::Site site_;
    std::vector<MapAnchor> anchors_;
    QString path_;
    bool modified_ = false;
};

}  // namespace velmora::gui
