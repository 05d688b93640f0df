// What a ReuseDecodedFiles keeps for the search itself (internal to the matcher).
#pragma once

namespace velto::matcher {

class KeptTemplateTerms;
class ReuseDecodedFiles;

// The template terms `files` keeps, or null without one.
KeptTemplateTerms* kept_template_terms(ReuseDecodedFiles* files);

}  // namespace velto::matcher
