/*
 * The COM classes the stand-in serves in process, their interface ids and the
 * known folder ids, and CoCreateInstance.
 */
#include "comObject.h"
#include "shellInternal.h"

extern "C" {

// These values must equal the published COM ids in every digit, because classes and interfaces are
// picked by comparing whole ids. The first five share the tail C0 00 00 00 00 00 00 46 and differ
// only in their first field, so a slip there could turn one id into another.
const IID IID_IUnknown = {0x00000000,
                          0x0000,
                          0x0000,
                          {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPersist = {0x0000010C,
                          0x0000,
                          0x0000,
                          {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPersistFile = {0x0000010B,
                              0x0000,
                              0x0000,
                              {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IShellLinkW = {0x000214F9,
                             0x0000,
                             0x0000,
                             {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const CLSID CLSID_ShellLink = {0x00021401,
                               0x0000,
                               0x0000,
                               {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const CLSID CLSID_KnownFolderManager = {0x4DF0C730,
                                        0xDF9D,
                                        0x4AE3,
                                        {0x91, 0x53, 0xAA, 0x6B, 0x82, 0xE9, 0x79, 0x5A}};
const IID IID_IKnownFolderManager = {0x8BE2D872,
                                     0x86AA,
                                     0x4D47,
                                     {0xB7, 0x76, 0x32, 0xCC, 0xA4, 0x0C, 0x70, 0x18}};
const IID IID_IKnownFolder = {0x3AA7AF7E,
                              0x9B36,
                              0x420C,
                              {0xA8, 0xE3, 0xF7, 0x7D, 0x46, 0x74, 0xA4, 0x88}};

const KNOWNFOLDERID FOLDERID_Desktop = {0xB4BFCC3A,
                                        0xDB2C,
                                        0x424C,
                                        {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
const KNOWNFOLDERID FOLDERID_Documents = {0xFDD39AD0,
                                          0x238F,
                                          0x46AF,
                                          {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
const KNOWNFOLDERID FOLDERID_Downloads = {0x374DE290,
                                          0x123F,
                                          0x4565,
                                          {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};
const KNOWNFOLDERID FOLDERID_Music = {0x4BD8D571,
                                      0x6D19,
                                      0x48D3,
                                      {0xBE, 0x97, 0x42, 0x22, 0x20, 0x08, 0x0E, 0x43}};
const KNOWNFOLDERID FOLDERID_Pictures = {0x33E28130,
                                         0x4E1E,
                                         0x4676,
                                         {0x83, 0x5A, 0x98, 0x39, 0x5C, 0x3B, 0xC3, 0xBB}};
const KNOWNFOLDERID FOLDERID_Videos = {0x18989B1D,
                                       0x99B5,
                                       0x455B,
                                       {0x84, 0x1C, 0xAB, 0x7C, 0x74, 0xE4, 0xDD, 0xFC}};

// The order of the checks decides which error a call with several problems gets: a null ppv, then
// aggregation, then the class context, and last the class id. Past the null check *ppv stays null
// until a create function is reached, so the refusals made here leave the caller no stale pointer.
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, LPVOID *ppv)
{
   // The gate stands first, so hresultNulling is given ppv before the null check below has run.
   STANDIN_FAULT_GATE("CoCreateInstance", fault.hresultNulling(ppv));
   if (ppv == nullptr) {
      return E_POINTER;
   }
   *ppv = nullptr;
   // A non-null outer object asks for aggregation, which is refused before the class id is even
   // looked at.
   if (pUnkOuter != nullptr) {
      return CLASS_E_NOAGGREGATION;
   }
   /* Both classes are in-process servers only. */
   if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) {
      // One shared bit is enough to pass: CLSCTX_ALL contains CLSCTX_INPROC_SERVER, while
      // CLSCTX_LOCAL_SERVER alone masks to 0 and is answered as if the class were not registered.
      return REGDB_E_CLASSNOTREG;
   }
   if (rclsid == CLSID_ShellLink) {
      return standin::com::createShellLink(riid, ppv);
   }
   /* The known-folder manager came with Windows Vista. */
   if (rclsid == CLSID_KnownFolderManager && !standin::shell::machineIsXp()) {
      // When the machine is simulated as XP the condition fails and the call falls through to the
      // last return, so the caller gets the same code as for an unknown class.
      return standin::com::createKnownFolderManager(riid, ppv);
   }
   return REGDB_E_CLASSNOTREG;
}

} /* extern "C" */
