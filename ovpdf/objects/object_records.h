// Object records on the wire and the object references edits send back.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "content/content_model.h"

namespace ovpdf::objects {

using json = nlohmann::json;

nlohmann::json objectRecord(const content::ContentObject& o);

// Resolves args[key], an array of object references {id, kind, bbox}, against the page's content.
// Every reference must name an object still on the page (same id and kind): otherwise "not_found".
// A malformed array or reference is "bad_request".
std::vector<const content::ContentObject*> resolveObjects(const nlohmann::json& refs, const std::string& key,
                                                          const content::PageContent& pc);

// Checks the shape of args[key] before any file is opened.
void checkObjectRefs(const nlohmann::json& refs, const std::string& key);

}  // namespace ovpdf::objects
