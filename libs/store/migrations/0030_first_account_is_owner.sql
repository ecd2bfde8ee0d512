-- app_user, audit_event: an earlier first run made its first account (login 301, "Manager") a
-- manager, which left the shop without anyone who can reach the settings or make accounts.
-- Where a tenant has no active owner, that account becomes the owner, and each change is audited.
WITH changed AS (
    UPDATE app_user u
       SET role_id = owner_role.id
      FROM role owner_role
     WHERE owner_role.tenant_id = u.tenant_id
       AND owner_role.code = 'owner'
       AND u.login = '301'
       AND u.display_name = 'Manager'
       AND NOT EXISTS (
               SELECT 1
                 FROM app_user o
                 JOIN role r ON r.id = o.role_id
                WHERE o.tenant_id = u.tenant_id
                  AND o.active
                  AND r.tenant_id = u.tenant_id
                  AND r.code = 'owner')
    RETURNING u.tenant_id, u.display_name
)
INSERT INTO audit_event (id, tenant_id, actor_id, action, subject, detail)
SELECT gen_random_uuid(),
       c.tenant_id,
       NULL,
       'user.changed',
       c.display_name,
       '{"role":"owner","was":"manager","by":"migration 0030: the first account is the owner"}'::jsonb
  FROM changed c;
