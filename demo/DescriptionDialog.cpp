#include "demo/DescriptionDialog.h"

#include "demo/Resource.h"

CDescriptionDialog::CDescriptionDialog(CWnd* parent)
    : CDialog(&DescriptionDialogTemplate(), parent) {}

void CDescriptionDialog::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_DESCRIPTION, m_strDescription);
}

bool CDescriptionDialog::OnInitDialog() {
    // The handheld's shell sized this dialog to the screen; on a desktop the framework sizes it
    // to its controls.
    return CDialog::OnInitDialog();
}
