#include "AT_ServiceManager.h"

AT_ServiceManager* AT_ServiceManager::GetInstance() {
    static AT_ServiceManager* instance = new AT_ServiceManager();
    return instance;
}

int AT_ServiceManager::initService() { return 0; }
