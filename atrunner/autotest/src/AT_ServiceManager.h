// Placeholder facade over the TV service clients; replaced by the facade
// with the clients.
#ifndef AT_SERVICEMANAGER_H
#define AT_SERVICEMANAGER_H

class AT_ServiceManager {
public:
    static AT_ServiceManager* GetInstance();
    int initService();
};

#endif
