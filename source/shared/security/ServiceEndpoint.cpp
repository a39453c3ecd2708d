/*
 * Builds an endpoint from the caller's host and scheme plus three settings; an absent namespace or
 * host text becomes an empty string, and the CA file comes through the settings' path lookup.
 */
#include "shared/security/ServiceEndpoint.h"

#include "shared/common/Settings.h"
#include "shared/security/SecuritySettings.h"

ServiceEndpoint ServiceEndpoint::FromSettings(const Settings& settings, const std::string& host, bool https)
{
    ServiceEndpoint endpoint;
    endpoint.host = host;
    endpoint.https = https;
    endpoint.serviceNamespace = settings.GetOr(securitysettings::kNamespace, "");
    endpoint.caFile = settings.GetPath(securitysettings::kCaFile);
    endpoint.hostText = settings.GetOr(securitysettings::kHostText, "");
    return endpoint;
}
