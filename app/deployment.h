#pragma once
// Deployment values: where Kelvo finds the outside services. Each has a
// built-in default and an environment variable that overrides it, so tests
// and self-hosters point Kelvo elsewhere.

#include <string>

// The online music API server: $KELVO_API_URL, else http://127.0.0.1:3000.
std::string defaultApiBaseUrl();
// The maker's home page: $KELVO_HOME_PAGE, else the project's page.
std::string homePageAddress();
