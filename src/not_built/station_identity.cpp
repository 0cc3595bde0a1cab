// Not built yet: stands in until the real operations land.
#include "not_built/not_built.h"
#include "station/station_identity.h"

void ReadStationIdentity() { NotBuilt("ReadStationIdentity"); }
void ReadConnectionNumber() { NotBuilt("ReadConnectionNumber"); }
int IsLocalDrive() { NotBuilt("IsLocalDrive"); }
void BuildFileNames() { NotBuilt("BuildFileNames"); }
int FileExists(const std::string&) { NotBuilt("FileExists"); }
