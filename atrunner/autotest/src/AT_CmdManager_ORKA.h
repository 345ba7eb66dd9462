// The agent's command manager: runs start-up and the command-pipe loop.
#ifndef AT_CMDMANAGER_ORKA_H
#define AT_CMDMANAGER_ORKA_H

#include "AT_CmdManager.h"

class AT_CmdManager_ORKA : public AT_CmdManager {
public:
    void Start() override;
    void CmdReceiver() override;
    ~AT_CmdManager_ORKA() override;
    AT_TestSuiteManager* CreateTestSuiteManager() override;

    static AT_CmdManager* GetInstance();
    void createPipeFile();
};

#endif
