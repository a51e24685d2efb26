#pragma once

// The text of a site file for a Site, in the layout of packaging/site.toml: the anchors, the
// frame, the zone settings and the zones. parseSiteText() reads it back to the same site: numbers
// are written in their shortest exact form, and a rotation about z alone as yaw_deg.
//
// Failures: none; a Site holds nothing that the file cannot say. Writing the text to a file is
// the caller's.
//
// Threads: a pure function.

#include <string>

#include <tracking/SiteFile.h>

namespace velmora::tracking {

std::string formatSiteText(Site const& site);

}  // namespace velmora::tracking
