// A user's directory data. Carried by the session records; nothing in the program fills it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {

class TCurrentUser {
 public:
  std::int32_t Num() const { return fNum; }
  std::int32_t Id() const { return fId; }
  void SetId(std::int32_t v) { fId = v; }
  const std::string& Name() const { return fName; }
  void SetName(std::string v) { fName = std::move(v); }
  std::int32_t Owner() const { return fOwner; }
  void SetOwner(std::int32_t v) { fOwner = v; }
  const std::string& OwnerFullDescr() const { return fOwnerFullDescr; }
  std::int32_t Parent() const { return fParent; }
  const std::string& ParentDescr() const { return fParentDescr; }
  std::int32_t Role() const { return fRole; }
  void SetRole(std::int32_t v) { fRole = v; }
  const std::string& RoleDescr() const { return fRoleDescr; }
  void SetRoleDescr(std::string v) { fRoleDescr = std::move(v); }
  std::int32_t RoleID() const { return fRoleID; }
  void SetRoleID(std::int32_t v) { fRoleID = v; }
  std::int32_t EmpID() const { return fEmpID; }
  void SetEmpID(std::int32_t v) { fEmpID = v; }
  const std::string& Sign() const { return fSign; }
  const std::string& DBDescr() const { return fDBDescr; }
  const std::string& ULogin() const { return fULogin; }
  void SetULogin(std::string v) { fULogin = std::move(v); }
  const std::string& UPassword() const { return fUpassword; }
  void SetUPassword(std::string v) { fUpassword = std::move(v); }
  bool UVersioncontrol() const { return fVersioncontrol; }
  const std::string& Organization() const { return fOrganization; }
  std::int32_t PhotoID() const { return fPhotoId; }
  void SetPhotoID(std::int32_t v) { fPhotoId = v; }
  std::int32_t UserProfileID() const { return fUserProfileId; }
  void SetUserProfileID(std::int32_t v) { fUserProfileId = v; }

  std::int32_t fNum = 0, fId = 0;
  std::string fName;
  std::int32_t fOwner = 0;
  std::string fOwnerFullDescr;
  std::int32_t fParent = 0;
  std::string fParentDescr;
  std::int32_t fRole = 0, fRoleID = 0;
  std::string fRoleDescr;
  std::int32_t fEmpID = 0;
  std::vector<std::int32_t> fWs, fAutorun;
  std::string fSign, fDBDescr, fULogin, fUpassword;
  bool fVersioncontrol = false;
  std::string fOrganization, fWinDomain;
  std::int32_t fPhotoId = 0, fUserProfileId = 0;
};

}  // namespace ostrel
