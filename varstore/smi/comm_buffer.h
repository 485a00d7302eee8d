// The SMI rooms read the communication buffer's layout where code outside SMM finds it too.
#pragma once

#include "platform/nvram_comm_buffer.h"
