// What the innermost ReuseDecodedFiles scope of the calling thread keeps for the search itself
// (internal to the matcher).
#pragma once

namespace velto::matcher {

class KeptTemplateTerms;

// The template terms kept by the innermost scope of this thread, or null outside every scope.
KeptTemplateTerms* scoped_template_terms();

}  // namespace velto::matcher
