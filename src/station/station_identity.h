// The station's identity on the network and the file names made from it.
#pragma once

#include <string>

void ReadStationIdentity();
void ReadConnectionNumber();
int IsLocalDrive();
void BuildFileNames();
int FileExists(const std::string& name);
