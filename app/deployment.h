#pragma once
// The maker's home page, kept in the program's identity: a deployment value
// like the service addresses (online/service_addresses.h), overridable by
// $KELVO_HOME_PAGE.

#include <string>

std::string homePageAddress();
