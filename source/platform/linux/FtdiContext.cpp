#include "platform/linux/FtdiContext.h"

#include <ftdi.h>

void FtdiContextDeleter::operator()(ftdi_context* context) const
{
    ftdi_free(context);
}

FtdiContextPtr NewFtdiContext()
{
    FtdiContextPtr context(ftdi_new());
    // libftdi's default detaches the driver and never gives it back.
    if (context)
        context->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    return context;
}
