/*
 * Defines the command-line settings, holding the defaults until parsing.
 */
#include "mac/app/ProcessSettings.h"

char url[kUrlCapacity] = "";
int port = kDefaultPort;
bool startedFromSync = true;
bool https = false;
int exitCode = 0;
