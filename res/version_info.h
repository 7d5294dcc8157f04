/* The maker, the copyright (as LICENSE states them) and the product that the
   version resources of tspcx.dll and tspcxwic.dll name. */
#ifndef TSPCX_RES_VERSION_INFO_H
#define TSPCX_RES_VERSION_INFO_H

#define TSPCX_COMPANY_NAME "the tspcx developers"
#define TSPCX_LEGAL_COPYRIGHT "Copyright (c) 2026 the tspcx developers"
#define TSPCX_PRODUCT_NAME "Tessimar imaging toolkit"

#endif
