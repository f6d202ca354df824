#pragma once
// Text edits of XMP packets that keep every property we do not manage: the sidecar's
// description block and the race-tag properties of a JPEG's embedded packet.

#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/metadata_writer.h"

namespace engine {

// True when the text is well-formed XML with every prefix bound (what XMP readers need).
bool IsWellFormedXmp(std::string_view text);

// The sidecar's dc:description block for a tag (escaped, indented, no final line break).
std::string SidecarDescriptionBlock(std::string_view tag);
// A new sidecar holding only the description block.
std::string MinimalSidecarXmp(std::string_view tag);

// The sidecar text with the tag set (or, for an empty tag, every description block removed and,
// where the sidecar still read a tag, an empty korvane:Tag left as the clear's mark); an own tag
// (korvane:Tag) already there becomes the tag. Keywords and every other property stay.
// A Description without an end tag gets a new Description before </rdf:RDF>; the dc namespace
// is declared where the block goes; a blank sidecar becomes the minimal one. Text we cannot
// place the block in is an error.
base::Result<std::string> UpdateSidecarXmpText(std::string_view existing, std::string_view tag);

// The embedded packet with korvane:Tag and the target's properties set or cleared (the empty
// korvane:Tag mark left when the edit asks for it), and
// dc:creator / dc:rights set from a non-empty author / copyright.
base::Result<std::string> EditXmpPacket(std::string_view packet, const RaceTagEdit& edit);

}  // namespace engine
